// The e-mail itself: everything between DATA and the final ".".
#pragma once

struct TMailSession;

// Sends the content of the message led by Delivery.LeadEntry with SendLine;
// sets Delivery.FileSize, and Delivery.ContentComplete when the file or
// message went out whole.
void SendMessageContent(TMailSession& session);
