if(TRX_SANITIZE AND TRX_TSAN)
  message(FATAL_ERROR "TRX_SANITIZE and TRX_TSAN cannot be combined")
endif()
if(TRX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TRX_FUZZ needs clang: configure with -DCMAKE_C_COMPILER=clang "
                        "-DCMAKE_CXX_COMPILER=clang++ (scripts/fuzz does)")
  endif()
  if(TRX_SANITIZE OR TRX_TSAN)
    message(FATAL_ERROR "TRX_FUZZ brings its own sanitizers; leave TRX_SANITIZE and TRX_TSAN off")
  endif()
  # Every library is instrumented for coverage; only the fuzz programs link
  # libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(TRX_SANITIZE OR TRX_FUZZ)
  # GCC leaves float-cast-overflow out of "undefined"; a double turned into an
  # integer it cannot hold is as undefined as the rest. Nothing recovers, so
  # every finding stops the program that made it.
  set(trx_sanitizers -fsanitize=address,undefined,float-cast-overflow)
  add_compile_options(${trx_sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(${trx_sanitizers})
endif()
if(TRX_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if((TRX_SANITIZE OR TRX_FUZZ OR TRX_TSAN) AND CMAKE_C_COMPILER_ID STREQUAL "Clang")
  # Clang gives a C program only the C half of a sanitizer's runtime, but the
  # C programs (trxversion, the Remcall example) load our C++ libraries, whose
  # checks need the C++ half, and that half the C++ library (GCC's runtimes
  # hold both halves and bring what they need).
  add_link_options($<$<LINK_LANGUAGE:C>:-fsanitize-link-c++-runtime>)
  string(APPEND CMAKE_C_STANDARD_LIBRARIES " -lstdc++")
endif()
