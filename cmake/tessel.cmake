# tessel_library(NAME DEPS...): one static library per source folder, made of
# every .cpp in the folder. Include paths are relative to the project root
# ("engine/core/data_cursor.h").
function(tessel_library name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# tessel_test(NAME LIBS...): one test program of every *_test.cpp in the
# current folder, linked with the given libraries, GoogleTest and the shared
# fixtures; each test case becomes one CTest test.
function(tessel_test name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARGN} tessel_test_support GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300)
endfunction()

# tessel_form_resource(TARGET FILE NAME): compiles the text form FILE into
# TARGET as the form resource NAME. Sources of TARGET include
# "<file name without extension>_form.h", which registers the resource.
function(tessel_form_resource target file name)
  get_filename_component(input ${file} ABSOLUTE)
  get_filename_component(base ${file} NAME_WE)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/form_resources)
  set(output ${dir}/${base}_form.h)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DNAME=${name}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_form.cmake
    DEPENDS ${input} ${PROJECT_SOURCE_DIR}/cmake/embed_form.cmake
    COMMENT "Form resource ${name} from ${file}")
  target_sources(${target} PRIVATE ${output})
  target_include_directories(${target} PRIVATE ${dir})
endfunction()
