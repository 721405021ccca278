// What happens to the outbound after the server has accepted an e-mail.
#pragma once

struct TMailSession;

// Finishes every entry whose Status is ssInMessage; entries of a message
// whose content did not go out whole (Delivery.ContentComplete clear) are
// never cleaned up in the outbound.
void FinishMessage(TMailSession& session);
