# Fails when a library exports a symbol its Debian symbols file lacks, or the
# file names one it no longer exports: the package build would fail the same
# way, but only in its own, later stage.
#   cmake -DLIBRARY=path -DSYMBOLS=debian/x.symbols -P check_symbols.cmake
execute_process(COMMAND nm -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE nm_out RESULT_VARIABLE nm_rc)
if(NOT nm_rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[0-9a-f]+ [TDBRV] [A-Za-z_][A-Za-z0-9_]*" lines "${nm_out}")
set(exported)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-f]+ [A-Z] " "" name "${line}")
  list(APPEND exported ${name})
endforeach()
file(STRINGS ${SYMBOLS} entries REGEX "^ [A-Za-z_][A-Za-z0-9_]*@Base")
set(listed)
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^ ([A-Za-z0-9_]+)@Base.*" "\\1" name "${entry}")
  list(APPEND listed ${name})
endforeach()
list(SORT exported)
list(SORT listed)
set(missing ${exported})
list(REMOVE_ITEM missing ${listed})
set(gone ${listed})
list(REMOVE_ITEM gone ${exported})
if(missing OR gone)
  message(FATAL_ERROR "${SYMBOLS} does not match ${LIBRARY}:\n"
    "  exported but not listed: ${missing}\n  listed but not exported: ${gone}")
endif()
