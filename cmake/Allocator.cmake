# The programs' heap on Linux: jemalloc (Debian: libjemalloc-dev) in place of glibc's allocator.
#
# At 10,000 miners every exchange allocates and frees its reply, its record's texts and its job's
# hand-over, and most of what a worker allocates the window thread frees. A profile of the desktop
# program put glibc's allocator at a quarter of the window thread's time and an eighth of the
# workers' (much of it malloc_consolidate and unlink_chunk: blocks of a few KiB freed on another
# thread than the one that allocated them). With jemalloc, its per-thread caches and its handling
# of frees from other threads, the whole program took 9 % less CPU in interleaved runs of the
# program benchmark, at a little less memory (bench/README.md).
#
# Only the programs link it; the tests and benchmarks keep the system's allocator (and the
# sanitizers theirs). Windows keeps its own heap. -DVANTORQ_JEMALLOC=OFF builds without it.
if(WIN32 OR VANTORQ_SANITIZE)
  set(VANTORQ_JEMALLOC_DEFAULT OFF)
else()
  set(VANTORQ_JEMALLOC_DEFAULT ON)
endif()
option(VANTORQ_JEMALLOC "Link the programs with jemalloc as their allocator" ${VANTORQ_JEMALLOC_DEFAULT})

if(VANTORQ_JEMALLOC)
  if(VANTORQ_SANITIZE)
    message(FATAL_ERROR "VANTORQ_JEMALLOC and VANTORQ_SANITIZE exclude each other: the sanitizers bring their own allocator")
  endif()
  find_library(VANTORQ_JEMALLOC_LIBRARY NAMES jemalloc REQUIRED)
endif()

# Makes `target` allocate through jemalloc. The library is linked even though the program names
# none of its symbols (a linker that drops unused libraries would drop it): its malloc and free
# then stand before the C library's for every library the program loads.
function(vantorq_use_program_allocator target)
  if(VANTORQ_JEMALLOC)
    target_link_libraries(${target} PRIVATE "-Wl,--push-state,--no-as-needed" ${VANTORQ_JEMALLOC_LIBRARY}
                                            "-Wl,--pop-state")
  endif()
endfunction()
