# The protections Debian's hardening build flags give, for builds that do not
# get them from dpkg-buildflags (the Debian package turns TRX_HARDENING off
# and takes them from there). The sanitizer and fuzz builds go without: the
# fortified libc calls would hide overflows from AddressSanitizer, and those
# builds are for finding faults, not for shipping.
if(NOT TRX_HARDENING OR TRX_SANITIZE OR TRX_TSAN OR TRX_FUZZ)
  return()
endif()

include(CheckCCompilerFlag)
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)

add_compile_options(-fstack-protector-strong)
# Fortified calls only exist with optimisation; a Debug build would warn.
# Some compilers define the level themselves: ours is the one that counts.
set(optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
add_compile_options($<${optimised}:-U_FORTIFY_SOURCE> $<${optimised}:-D_FORTIFY_SOURCE=2>)
add_link_options(-Wl,-z,relro -Wl,-z,now)

# Stack clash and control-flow protection, where the target has them.
foreach(flag -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "TRX_HAVE${flag}" have)
  check_c_compiler_flag(${flag} ${have})
  if(${have})
    add_compile_options(${flag})
  endif()
endforeach()
