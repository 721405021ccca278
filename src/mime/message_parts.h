// What the forms of mail share: the character set a FidoNet text is read
// in, and the recipients a mail names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mime/header_encoding.h"
#include "config/configuration.h"
#include "delivery/delivery.h"
#include "platform/log.h"

// The set (an iconv name) a FidoNet text is written in: the one its CHRS:
// or CHARSET: kludge names, or CHARSET. A set that iconv does not know is
// passed over with a log line.
std::string FidoTextCharset(const TConfiguration& config, Log& log, std::string_view text);

// The recipients of the current message: the redirect rows of the entries
// that are in it (the ones the server took), each address once; the lead
// entry's row when no entry is marked.
std::vector<TMailbox> MessageRecipients(const TConfiguration& config, const TDelivery& delivery);
// The "To:" header naming them.
std::vector<std::string> RecipientsHeader(const TConfiguration& config, const TDelivery& delivery);
