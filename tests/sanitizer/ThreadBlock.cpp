// A module with one dynamic thread-local block: the dynamic loader takes each
// thread's copy from malloc at the thread's first touch. Its size puts it in
// the allocator's smallest chunks with a 16-byte header, as the GL driver's
// compiler library's own block is.

namespace {
thread_local char block[32];
}

extern "C" __attribute__((visibility("default"))) char* ThreadBlock()
{
    return block;
}
