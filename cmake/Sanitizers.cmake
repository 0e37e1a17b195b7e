if(TRX_SANITIZE AND TRX_TSAN)
  message(FATAL_ERROR "TRX_SANITIZE and TRX_TSAN cannot be combined")
endif()
if(TRX_SANITIZE)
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
