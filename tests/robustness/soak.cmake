# Mutation soak and hostile-input cases, both through the built module.
if(NOT ZEB_NATIVE AND NOT ZEB_FUZZ)
  zeb_test(NAME robustness_soak_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/soak/soak_test.cpp
           FILTER LIBS zeb_portable psapi TIMEOUT 240)
  zeb_test(NAME robustness_hostile_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/hostile/hostile_test.cpp
           FILTER LIBS zeb_portable TIMEOUT 240)
  # The same soak over files made by Debian's lame and ffmpeg.
  zeb_script_test(NAME robustness_soak_tools_test
                  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/soak/tool_seeds.py TIMEOUT 300)
endif()
