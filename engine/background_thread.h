// The engine's own threads (the writer behind the decoder, the input
// mapper, the decoders working ahead) take no signal: those meant for the
// program (the terminal's interrupt, a stop) reach the threads that run it.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <thread>
#include <utility>

namespace oxt {

// Starts `body` on a new thread with every signal blocked; throws
// std::system_error as std::thread does when no thread can be had.
template <class Body>
std::thread StartBackgroundThread(Body&& body) {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    struct Restore {
        sigset_t mask;
        ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
    } restore{old};
    return std::thread(std::forward<Body>(body));
}

}  // namespace oxt
