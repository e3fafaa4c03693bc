# Warnings for the project's own targets only; generated code is left alone.
function(tp_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wconversion -Wno-sign-conversion
                                           -Wno-missing-field-initializers)
endfunction()
