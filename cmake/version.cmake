# The VersionInfo JSON of the version record (-DMDP_VERSION_INFO_FILE=... names another file).
# The commit and the build time are taken at every build (cmake/build_stamp.cmake); either can
# be fixed on the command line with -DMDP_COMMIT_SHA=... and -DMDP_COMPILED_ON=....

set(MDP_VERSION_INFO_FILE "${CMAKE_SOURCE_DIR}/versioninfo.json" CACHE FILEPATH
    "VersionInfo JSON describing the program's version")

# The version description; without a file, one made from the project's version.
if(EXISTS "${MDP_VERSION_INFO_FILE}")
  file(READ "${MDP_VERSION_INFO_FILE}" MDP_VERSION_INFO_JSON)
  string(STRIP "${MDP_VERSION_INFO_JSON}" MDP_VERSION_INFO_JSON)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${MDP_VERSION_INFO_FILE}")
else()
  set(_mdp_v "\"Major\":${PROJECT_VERSION_MAJOR},\"Minor\":${PROJECT_VERSION_MINOR},\"Patch\":${PROJECT_VERSION_PATCH},\"Build\":0")
  set(MDP_VERSION_INFO_JSON "{\"FixedFileInfo\":{\"FileVersion\":{${_mdp_v}},\"ProductVersion\":{${_mdp_v}},\"FileType\":\"01\"},\"StringFileInfo\":{\"FileDescription\":\"Malware detection plugin\",\"LegalCopyright\":\"\",\"OriginalFilename\":\"malware-detection-plugin.exe\",\"ProductVersion\":\"${PROJECT_VERSION}\",\"ProductName\":\"Malware Detection Plugin\"},\"VarFileInfo\":{\"Translation\":{\"LangID\":\"0409\"}}}")
endif()
