#pragma once
// Threads a test program cannot have, for as long as the object lives: the
// system itself refuses every thread started with the default attributes
// (std::thread and std::async throw std::system_error, "Resource
// temporarily unavailable"), as it does when threads or memory run out. The
// default stack is made larger than the address space for the while; no
// engine code is told, so what is tested is the path a player meets.

#include <pthread.h>

#include <cstddef>

namespace ZeltaTest {

class RefusedThreads {
public:
    RefusedThreads()
    {
        pthread_getattr_default_np(&m_defaults);
        pthread_attr_t refused;
        pthread_attr_init(&refused);
        pthread_attr_setstacksize(&refused, size_t{1} << 46);
        pthread_setattr_default_np(&refused);
        pthread_attr_destroy(&refused);
    }
    ~RefusedThreads()
    {
        pthread_setattr_default_np(&m_defaults);
        pthread_attr_destroy(&m_defaults);
    }
    RefusedThreads(const RefusedThreads&) = delete;
    RefusedThreads& operator=(const RefusedThreads&) = delete;

private:
    pthread_attr_t m_defaults;
};

}  // namespace ZeltaTest
