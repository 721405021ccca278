#include "app/braxolin.h"

// Placeholders until the scans exist.
std::string TBraxolin::NodeToFileName(const std::string& address) const { return address; }
void TBraxolin::ScanOutbound() {}
void TBraxolin::ScanNetmail() {}
