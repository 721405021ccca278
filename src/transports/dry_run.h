// A run that sends nothing: every mail of the send list is composed exactly
// as it would go out and written as a file into a directory (see
// MailDirectory), and the log tells what would be sent. A file over
// MAXMAILSIZE is written as the segment mails a real run would still send. Nothing connects,
// and nothing in the outbound or the netmail directory changes: no flow-file
// line, subject or flag, no file deleted. The packets that MSG2PKT makes
// from stored messages are made in a scratch directory of their own, which
// is removed afterwards.
#pragma once

#include <string>

#include "config/configuration.h"
#include "outbound/send_list.h"
#include "platform/env.h"
#include "platform/frontend.h"
#include "platform/log.h"
#include "platform/stop_token.h"

// False when it was stopped or a mail could not be written; throws
// BraxolinError when the directory cannot be used.
bool WriteMailsToDirectory(const TConfiguration& config, TSendList& list, Log& log, FrontEnd& front, Env& env,
                           StopToken& stop, const std::string& directory);
