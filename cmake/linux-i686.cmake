# The codec, the tool and the benchmark as native 32-bit Linux programs, to
# measure the product's code against Debian's i386 libjpeg-turbo
# (libjpeg62-turbo-dev:i386 through multiarch, g++-multilib). The code is
# compiled as the 32-bit DLL is (the release flags of the project, no SSE in the
# baseline code: mingw-w64's i686 compiler targets pentiumpro by default), so
# the processor variant bodies are what give it vector instructions.
#   cmake -S . -B build-i686 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i686.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
# Code at fixed addresses, as in the DLL (mingw-w64 makes no position-independent
# code; Windows relocates the image instead): a position-independent 32-bit
# build would give up a register to reach its data, which the DLL never does.
set(CMAKE_C_FLAGS_INIT "-m32 -march=pentiumpro -mtune=generic -fno-pie")
set(CMAKE_CXX_FLAGS_INIT "-m32 -march=pentiumpro -mtune=generic -fno-pie")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32 -no-pie")
set(VANTOREL_PIC OFF CACHE BOOL "Build the libraries as position-independent code" FORCE)
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
# Libraries from the i386 multiarch folders only, never the 64-bit ones.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)
# No 32-bit GoogleTest is packaged: the tests stay with the 64-bit build.
set(VANTOREL_TESTS OFF CACHE BOOL "Build the tests" FORCE)
