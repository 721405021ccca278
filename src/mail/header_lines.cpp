#include "mail/header_lines.h"

std::string RecipientLine(const TRedirectEntry& row) { return "To: " + row.Name + " <" + row.EMail + ">"; }
