# Windows targets: vantorel.dll (the front and the codec, exports by .def file,
# a version resource), its install rules and zip package, the command-line
# tool, the integration test host and the demo host. Kept lean on purpose: no
# test framework is cross-built; the host prints "N passed, M failed".

# No run-time DLLs of the compiler: everything the library needs is linked in.
set(VANTOREL_WINDOWS_LINK -static-libgcc -static-libstdc++ -static)

set(VANTOREL_DEF_FILE ${CMAKE_SOURCE_DIR}/cmake/vantorel-${VANTOREL_WINDOWS_ARCH}.def)
configure_file(${CMAKE_SOURCE_DIR}/cmake/vantorel.rc.in ${CMAKE_BINARY_DIR}/vantorel.rc @ONLY)
add_library(vantorel_dll SHARED ${VANTOREL_FRONT_SOURCES} ${VANTOREL_DEF_FILE} ${CMAKE_BINARY_DIR}/vantorel.rc)
target_link_libraries(vantorel_dll PRIVATE vantorel_codec gdi32 user32)
target_link_options(vantorel_dll PRIVATE ${VANTOREL_WINDOWS_LINK})
set_target_properties(vantorel_dll PROPERTIES OUTPUT_NAME vantorel PREFIX "" IMPORT_PREFIX "" IMPORT_SUFFIX ".lib")
if(VANTOREL_WINDOWS_ARCH STREQUAL i686)
  # Standard-call routines: the library exports their bare names, while the
  # import library must offer the decorated names (_VtRender@12) a caller's
  # compiler asks for. The linker's own import library would carry bare ones,
  # so dlltool makes it from the same .def file.
  target_link_options(vantorel_dll PRIVATE -Wl,--kill-at)
  add_custom_command(TARGET vantorel_dll POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} --kill-at --input-def ${VANTOREL_DEF_FILE} --dllname vantorel.dll
            --output-lib $<TARGET_LINKER_FILE:vantorel_dll>
    VERBATIM)
endif()

# The command-line tool, on the product's own code (no PNG output without a
# Windows libpng).
if(TARGET vantorel)
  target_link_options(vantorel PRIVATE ${VANTOREL_WINDOWS_LINK})
endif()

# The test host loads the library by name at run time (every export by name and
# by ordinal) and links the codec itself for reference decodes.
add_executable(vantorel_host ${CMAKE_SOURCE_DIR}/tools/windows/test_host.cpp)
target_link_libraries(vantorel_host PRIVATE vantorel_codec gdi32 user32 advapi32)
target_link_options(vantorel_host PRIVATE ${VANTOREL_WINDOWS_LINK})
# The host throws and catches C++ exceptions of its own after unloading the library.
target_compile_options(vantorel_host PRIVATE -fexceptions)
add_dependencies(vantorel_host vantorel_dll)

add_executable(vtrender ${CMAKE_SOURCE_DIR}/tools/windows/vtrender.cpp)
target_link_libraries(vtrender PRIVATE gdi32 user32)
target_include_directories(vtrender PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_link_options(vtrender PRIVATE ${VANTOREL_WINDOWS_LINK})
add_dependencies(vtrender vantorel_dll)

# --- the package --------------------------------------------------------------
# What a host developer takes home: the library and its import library, the
# .def file (for making an import library with other tools), the header, and a
# README with an example host.
install(TARGETS vantorel_dll RUNTIME DESTINATION bin ARCHIVE DESTINATION lib)
install(FILES ${VANTOREL_DEF_FILE} DESTINATION lib RENAME vantorel.def)
install(FILES ${CMAKE_SOURCE_DIR}/include/vantorel/vantorel.h DESTINATION include/vantorel)
install(FILES ${CMAKE_SOURCE_DIR}/doc/README.md DESTINATION share/doc/vantorel)
install(FILES ${CMAKE_SOURCE_DIR}/examples/host.c DESTINATION share/doc/vantorel/examples)

if(VANTOREL_WINDOWS_ARCH STREQUAL i686)
  set(CPACK_SYSTEM_NAME win32)
else()
  set(CPACK_SYSTEM_NAME win64)
endif()
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME vantorel)
set(CPACK_PACKAGE_VENDOR Vantorel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME vantorel-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
include(CPack)
