#include "mail/bookkeeping.h"

#include "app/braxolin.h"
#include "mail/session.h"

// A stand-in until the outbound bookkeeping exists: marks the entries done.
void FinishMessage(TMailSession& session) {
  TBraxolin& form = session.Form;
  for (int k = 1; k <= form.SendCount; ++k) {
    if (form.Entry(k).Status == ssInMessage) form.Entry(k).Status = ssDone;
  }
}
