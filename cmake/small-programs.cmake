# Size of the Windows build. -Oz (GCC 12 and later) comes after the build
# type's -O3 and wins. Sections per function and datum let the linker drop what
# nothing references, but only where no .eh_frame keeps it: the PE linker
# script keeps every .eh_frame whole, and with it every function it describes.
# Included before any target is defined.

if(NOT WIN32)
  return()
endif()

add_compile_options(-Oz -ffunction-sections -fdata-sections -fno-rtti)
add_link_options(-Wl,--gc-sections)
