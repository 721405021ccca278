#include "platform/frontend.h"

const char* FieldName(Field field) {
  switch (field) {
    case Field::FilesSent: return "FilesSent";
    case Field::TotalFiles: return "TotalFiles";
    case Field::TotalPercent: return "TotalPercent";
    case Field::TotalProgress: return "TotalProgress";
    case Field::TotalFileSize: return "TotalFileSize";
    case Field::TotalSecondsLeft: return "TotalSecondsLeft";
    case Field::TotalCPS: return "TotalCPS";
    case Field::CurrentFilename: return "CurrentFilename";
    case Field::CurrentPercent: return "CurrentPercent";
    case Field::CurrentProgress: return "CurrentProgress";
    case Field::CurrentFileSize: return "CurrentFileSize";
    case Field::SecondsLeftofFile: return "SecondsLeftofFile";
    case Field::CurrentCPS: return "CurrentCPS";
    case Field::Timeout: return "Timeout";
  }
  return "";
}
