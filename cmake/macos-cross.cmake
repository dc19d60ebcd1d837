# Cross-compiling the helper for macOS from Linux with clang and ld64.lld
# against a macOS SDK (headers and .tbd stubs; nothing is ever run). Used by
# scripts/check-macos.sh; on a Mac the ordinary toolchain needs none of this.
#
#   -DGLIMRA_MACOS_SDK=/path/MacOSX13.3.sdk   the SDK (never part of the project)
#   -DGLIMRA_MACOS_OVERLAY=/path              framework stubs the SDK copy lacks
#   -DCMAKE_OSX_ARCHITECTURES=arm64|x86_64    one architecture per build tree
#   -DGLIMRA_MACOS_PREFIX=/path               libraries built for that architecture
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 22.4)  # macOS 13.3
set(CMAKE_OSX_DEPLOYMENT_TARGET 13.0 CACHE STRING "")
# Passed on to the third-party project and try_compile.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
  GLIMRA_MACOS_SDK GLIMRA_MACOS_OVERLAY GLIMRA_MACOS_PREFIX)

if(NOT GLIMRA_MACOS_SDK)
  message(FATAL_ERROR "GLIMRA_MACOS_SDK must name a MacOSX*.sdk folder")
endif()
if(NOT CMAKE_OSX_ARCHITECTURES)
  set(CMAKE_OSX_ARCHITECTURES arm64 CACHE STRING "")
endif()
set(CMAKE_SYSTEM_PROCESSOR ${CMAKE_OSX_ARCHITECTURES})
set(CMAKE_OSX_SYSROOT ${GLIMRA_MACOS_SDK} CACHE PATH "")

set(CMAKE_C_COMPILER /usr/bin/clang-14)
set(CMAKE_CXX_COMPILER /usr/bin/clang++-14)
set(CMAKE_OBJCXX_COMPILER /usr/bin/clang++-14)
set(CMAKE_AR /usr/bin/llvm-ar-14 CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/llvm-ranlib-14 CACHE FILEPATH "")
set(CMAKE_INSTALL_NAME_TOOL /bin/true CACHE FILEPATH "")
set(GLIMRA_TARGET ${CMAKE_OSX_ARCHITECTURES}-apple-macos${CMAKE_OSX_DEPLOYMENT_TARGET})
foreach(lang C CXX OBJCXX)
  set(CMAKE_${lang}_COMPILER_TARGET ${GLIMRA_TARGET})
endforeach()

# Debian's clang takes libstdc++ even for Darwin; the SDK brings libc++.
set(CMAKE_CXX_FLAGS_INIT "-stdlib=libc++")
set(CMAKE_OBJCXX_FLAGS_INIT "-stdlib=libc++")
# ld64.lld needs a linker version, or it asks for -platform_version.
set(GLIMRA_MACOS_LINK_FLAGS "-stdlib=libc++ -fuse-ld=lld --ld-path=/usr/lib/llvm-14/bin/ld64.lld -mlinker-version=705")
# The SDK copy's umbrella stubs do not re-export AX* (HIServices) and LS*
# (LaunchServices); their own folders are searched, and the overlay's
# Foundation stub.
set(GLIMRA_MACOS_FRAMEWORK_DIRS
  ${GLIMRA_MACOS_SDK}/System/Library/Frameworks/ApplicationServices.framework/Frameworks
  ${GLIMRA_MACOS_SDK}/System/Library/Frameworks/CoreServices.framework/Frameworks)
if(GLIMRA_MACOS_OVERLAY)
  list(APPEND GLIMRA_MACOS_FRAMEWORK_DIRS ${GLIMRA_MACOS_OVERLAY})
endif()
# Linked by name only where the umbrella stubs do not re-export them: on a
# Mac, linking a subframework directly is refused.
file(READ ${GLIMRA_MACOS_SDK}/System/Library/Frameworks/ApplicationServices.framework/ApplicationServices.tbd
  _umbrella)
if(NOT _umbrella MATCHES "reexported-libraries")
  set(GLIMRA_MACOS_EXTRA_FRAMEWORKS "-framework HIServices" "-framework LaunchServices")
endif()
foreach(dir ${GLIMRA_MACOS_FRAMEWORK_DIRS})
  string(APPEND GLIMRA_MACOS_LINK_FLAGS " -F${dir}")
endforeach()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${GLIMRA_MACOS_LINK_FLAGS}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${GLIMRA_MACOS_LINK_FLAGS}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${GLIMRA_MACOS_LINK_FLAGS}")

# Headers, libraries and packages only from the SDK and the prefix, never
# from the host; programs (pkg-config) from the host.
set(CMAKE_FIND_ROOT_PATH ${GLIMRA_MACOS_SDK} ${GLIMRA_MACOS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(GLIMRA_MACOS_PREFIX)
  list(APPEND CMAKE_PREFIX_PATH /)
  set(ENV{PKG_CONFIG_LIBDIR} ${GLIMRA_MACOS_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
endif()
