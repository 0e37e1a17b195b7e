# trx_warnings(target): the project's warning level for one target.
function(trx_warnings target)
  # Clang (the fuzz build) spells GCC's -Wshadow=local its own way.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(shadow -Wshadow-uncaptured-local)
  else()
    set(shadow -Wshadow=local)
  endif()
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic ${shadow})
  if(TRX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
