# What `cmake --install <tree> --prefix <dir>` installs: the client library
# as hosts link it (and a JVM loads it) and the headers of the API
# docs/getting-started.md and docs/fronts.md use.
#
#   <dir>/lib/libqzsa.so, <dir>/lib/libqzsa.a   the client layer and the
#                                               layers below it, whole, and
#                                               the Java entry where a JDK
#                                               was found
#   <dir>/include/qz/...                        the facade, the dispatcher,
#                                               the library's settings
#                                               (SetProtocol, SetURI), the
#                                               enumerations, VyFree
#   <dir>/lib/pkgconfig/qzsa.pc                 the flags (relocatable:
#                                               paths from the file's place)
#
# The tree's own copy is <tree>/lib/libqzsa.so, the one its Java tests load.
set(qzsa_layers qz_client qz_support qz_net qz_runtime)
set(qzsa_dir ${PROJECT_BINARY_DIR}/lib)

# Both hold the objects of every layer; the shared one links the system
# libraries they use.
set(qzsa_objects "")
foreach(layer ${qzsa_layers})
  list(APPEND qzsa_objects $<TARGET_OBJECTS:${layer}>)
endforeach()
if(TARGET qz_client_jni_entry)
  list(APPEND qzsa_objects $<TARGET_OBJECTS:qz_client_jni_entry>)
endif()
set(qzsa_system_libs xerces-c ssl crypto z argon2)
add_library(qzsa_shared SHARED ${PROJECT_SOURCE_DIR}/src/client/qzsa_library.cc ${qzsa_objects})
target_link_libraries(qzsa_shared PRIVATE ${qzsa_system_libs} Threads::Threads)
set_target_properties(qzsa_shared PROPERTIES OUTPUT_NAME qzsa LIBRARY_OUTPUT_DIRECTORY ${qzsa_dir})
add_dependencies(qzsa_shared ${qzsa_layers})
add_library(qzsa_static STATIC ${PROJECT_SOURCE_DIR}/src/client/qzsa_library.cc ${qzsa_objects})
set_target_properties(qzsa_static PROPERTIES OUTPUT_NAME qzsa ARCHIVE_OUTPUT_DIRECTORY ${qzsa_dir})
add_dependencies(qzsa_static ${qzsa_layers})

# A sanitizer tree's library needs the sanitizers' run time in the program.
set(QZSA_PC_LINK_FLAGS "")
if(QZ_SANITIZE)
  set(QZSA_PC_LINK_FLAGS "-fsanitize=address,undefined")
endif()
set(QZSA_PC_PRIVATE "-lxerces-c -lssl -lcrypto -lz -largon2 -lpthread")
configure_file(${PROJECT_SOURCE_DIR}/cmake/qzsa.pc.in ${PROJECT_BINARY_DIR}/sdk/qzsa.pc @ONLY)

install(TARGETS qzsa_shared qzsa_static LIBRARY DESTINATION lib COMPONENT qzsa ARCHIVE DESTINATION lib COMPONENT qzsa)
install(FILES ${PROJECT_BINARY_DIR}/sdk/qzsa.pc DESTINATION lib/pkgconfig COMPONENT qzsa)
install(FILES ${PROJECT_SOURCE_DIR}/src/client/session.h ${PROJECT_SOURCE_DIR}/src/client/session_ops.def
              ${PROJECT_SOURCE_DIR}/src/client/session_enums.h
        DESTINATION include/qz/client COMPONENT qzsa)
install(FILES ${PROJECT_SOURCE_DIR}/src/client/dispatcher/dispatcher.h
              ${PROJECT_SOURCE_DIR}/src/client/dispatcher/disp_param.h
              ${PROJECT_SOURCE_DIR}/src/client/dispatcher/sa_settings.h
        DESTINATION include/qz/client/dispatcher COMPONENT qzsa)
install(FILES ${PROJECT_SOURCE_DIR}/src/common/runtime/qzmemory.h ${PROJECT_SOURCE_DIR}/src/common/runtime/qztypes.h
        DESTINATION include/qz/common/runtime COMPONENT qzsa)
