# AddressSanitizer (with LeakSanitizer) and UndefinedBehaviorSanitizer for every target defined
# after this file is included. Any finding aborts the process: nothing is recovered from, so a
# test that trips a sanitizer fails instead of printing a report nobody reads.
# The runtime options (halt_on_error, exit codes, suppressions) are set by scripts/test.sh.
if(VANTORQ_SANITIZE)
  set(VANTORQ_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_compile_options(${VANTORQ_SANITIZER_FLAGS})
  add_link_options(${VANTORQ_SANITIZER_FLAGS})
  # -O1 and line tables only: builds and links much faster than -O2 -g under the sanitizers, and the
  # reports still name file and line.
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
endif()
