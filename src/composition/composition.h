// The e-mail itself, between "DATA" and the final ".": RFC 822 header lines
// and a MIME multipart body. Three forms, chosen by the lead entry:
//   file mail         the file as a base64 attachment, the header text file
//                     as the text part, the subject made from SUBJECT;
//   message text mail a stored message as readable text;
//   packet text mail  a packet as the readable text of its messages (PKT2TXT).
// Every mail has From, Date, Message-ID, To and Subject; text beyond ASCII
// goes as UTF-8 (encoded-words in the header, a UTF-8 text part).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/configuration.h"
#include "mime/header_encoding.h"
#include "delivery/delivery.h"
#include "mime/composer.h"
#include "mime/message_writer.h"

// The entry's mail is a file mail, the form whose Message-ID is a digest
// (and so needs braxolin-tls.so), rather than a message or packet text mail.
bool IsFileMail(const TConfiguration& config, const TSendEntry& lead);

// Writes the message led by delivery.LeadEntry and sets delivery.FileSize.
// delivery.BoundaryNumber is drawn again when its delimiter begins a line of
// the content. Sets delivery.ContentComplete only when the file, stored
// message or packet went out whole; the bookkeeping leaves the entries of
// any other message untouched.
void SendMessageContent(const TComposer& composer, TDelivery& delivery, MessageWriter& out);

// One message's whole content as every carrier sends it: a new boundary,
// the content (SendMessageContent) and the empty line that ends it. What
// composing logs meanwhile stays out of the log file, as the content does.
void WriteWholeMessage(const TComposer& composer, TDelivery& delivery, MessageWriter& out);

// The subject text with the first "$FILENAME$" and the first "$FILESIZE$"
// (letter case ignored) filled in; the rest keeps its case.
std::string FillPlaceholders(const std::string& text, const std::string& file_name, std::int32_t file_size);

// The name a file's attachment goes under: a packet's is drawn anew (eight
// random hexadecimal digits and ".PKT"), any other file's is its name.
std::string FileAttachmentName(const TComposer& composer, const TSendEntry& lead);
