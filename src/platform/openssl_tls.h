// The TLS client on OpenSSL, part of braxolin-tls.so.
#pragma once

#include "platform/tls_session.h"

// A new client, which the caller owns.
TlsSession* NewOpenSslTlsSession();
