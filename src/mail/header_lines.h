// Header lines that several forms of mail share.
#pragma once

#include <string>

#include "config/configuration.h"

// "To: " with the redirect row's name and e-mail address.
std::string RecipientLine(const TRedirectEntry& row);
