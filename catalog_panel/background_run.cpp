/*
 * Ends the thread's per-thread OpenSSL state when the release object is destroyed.
 */
#include "background_run.h"

#include <openssl/crypto.h>

BackgroundRun::ThreadCryptoRelease::~ThreadCryptoRelease()
{
    OPENSSL_thread_stop();
}
