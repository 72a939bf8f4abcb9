/* A tiny library for the loader tests: one function and one callback that
   is called from a thread of its own, like a site plugin would. */
#include <pthread.h>

typedef void (*callback_fn)(int);

int fixture_add(int a, int b) { return a + b; }

static callback_fn saved_callback;

static void* call_back(void* arg) {
    saved_callback((int)(long)arg);
    return 0;
}

int fixture_call_back_from_thread(callback_fn callback, int value) {
    pthread_t thread;
    saved_callback = callback;
    if (pthread_create(&thread, 0, call_back, (void*)(long)value) != 0) return -1;
    return pthread_join(thread, 0);
}
