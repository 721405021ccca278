// The line input and output of the SMTP dialogue.
#pragma once

#include <cstddef>
#include <string>

struct TMailSession;

// Lines are collected in the session's write buffer and sent when it holds
// this much, before every read, and at the end of each message.
constexpr std::size_t kWriteBufferSize = 64 * 1024;

// Queues the text and CR LF for sending (nothing while AbortRun is set); with
// the log file open, logs "-> " and the text. Inside the message data a line
// that begins with "." gets a second one, which the server removes again.
void SendLine(TMailSession& session, const std::string& text);
// Sends what the write buffer holds, within NETTIMEOUT; may set AbortRun.
// Without a connection the buffer is kept as it is.
void FlushWrites(TMailSession& session);
// Reads one reply line (without its line end) into `text`; may set AbortRun.
void ReadReplyLine(TMailSession& session, std::string& text);
// Reads and logs every line of one reply; returns its last line.
std::string ReadReply(TMailSession& session);
// Logs "<- Error " and the line for a line that is not a positive reply.
void CheckReplyLine(TMailSession& session, const std::string& text);
