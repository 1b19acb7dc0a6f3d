// Takes the bus lock of the host communication library from a process of its own.
//   kyrocomm_lock_client <library> <lock name> take <timeout ms>
//     prints "result <code> elapsed <ms>" and exits (giving the lock back).
//   kyrocomm_lock_client <library> <lock name> hold <timeout ms>
//     prints "result <code> elapsed <ms>", keeps the lock until its input ends.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

int main(int argc, char** argv) {
    if (argc != 5 || argv[1][0] != '/') {
        std::fprintf(stderr, "usage: %s <absolute library path> <lock name> take|hold <timeout ms>\n", argv[0]);
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 2;
    }
    using SetName = void (*)(const char*);
    using Get = int (*)(int);
    using Release = int (*)();
    auto setName = reinterpret_cast<SetName>(dlsym(lib, "KyroTest_SetBusLockName"));
    auto get = reinterpret_cast<Get>(dlsym(lib, "GetCommunicationMutex"));
    auto release = reinterpret_cast<Release>(dlsym(lib, "ReleaseCommunicationMutex"));
    if (!setName || !get || !release) {
        std::fprintf(stderr, "entry points missing\n");
        return 2;
    }
    setName(argv[2]);
    const auto start = std::chrono::steady_clock::now();
    const int rc = get(std::atoi(argv[4]));
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("result %d elapsed %lld\n", rc, static_cast<long long>(elapsed));
    std::fflush(stdout);
    if (std::strcmp(argv[3], "hold") == 0)
        while (std::fgetc(stdin) != EOF) {
        }
    if (rc == 0)
        release();
    return 0;
}
