# Unity builds: a target's files compiled in batches, so that the headers
# they share (gtest, JSON, gRPC) are parsed once a batch and one link serves
# many files. Each file keeps the names of its own helpers in an anonymous
# namespace inside a namespace named after it, so that they stay the file's
# own and a file means the same whatever batch it lands in. A file must
# still compile alone: CI's sanitizer build (scripts/test.sh) turns the
# batches off.
option(TP_UNITY "Compile the targets that allow it in batches of files (unity builds)" ON)
set(TP_UNITY_BATCH_SIZE "" CACHE STRING
    "Files per batch in every unity build; 0 puts all of a target's files in one batch; empty: each target's own")

# Compiles `target` in batches of `batch_size` files (unless TP_UNITY is off
# or TP_UNITY_BATCH_SIZE says otherwise).
function(tp_unity_build target batch_size)
  if(NOT TP_UNITY)
    return()
  endif()
  if(NOT TP_UNITY_BATCH_SIZE STREQUAL "")
    set(batch_size ${TP_UNITY_BATCH_SIZE})
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch_size})
endfunction()
