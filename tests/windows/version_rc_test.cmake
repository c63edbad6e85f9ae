# cmake -DWORK_DIR=<dir> -P version_rc_test.cmake
# Feeds VersionInfo texts to the .rc generator and checks the resource script it writes.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/windows/version_resource.cmake)
file(MAKE_DIRECTORY ${WORK_DIR})
set(failures 0)

function(expect_rc name json)
  cmake_parse_arguments(E "" "" "HAS;LACKS" ${ARGN})
  set(rc ${WORK_DIR}/${name}.rc)
  mdp_write_version_rc(${rc} "${json}")
  file(READ ${rc} text)
  foreach(want IN LISTS E_HAS)
    string(FIND "${text}" "${want}" at)
    if(at EQUAL -1)
      message(SEND_ERROR "${name}: missing [${want}] in\n${text}")
    endif()
  endforeach()
  foreach(unwanted IN LISTS E_LACKS)
    string(FIND "${text}" "${unwanted}" at)
    if(NOT at EQUAL -1)
      message(SEND_ERROR "${name}: unexpected [${unwanted}] in\n${text}")
    endif()
  endforeach()
endfunction()

# The layout of a full VersionInfo file, FileFlags key with its trailing blank included.
set(full_json [=[{"FixedFileInfo":{"FileVersion":{"Major":1,"Minor":0,"Patch":0,"Build":0},
"ProductVersion":{"Major":1,"Minor":0,"Patch":0,"Build":0},"FileFlagsMask":"3f","FileFlags ":"00",
"FileOS":"040004","FileType":"01","FileSubType":"00"},"StringFileInfo":{"Comments":"",
"CompanyName":"","FileDescription":"Malware detection plugin","FileVersion":"1.0.0.0",
"InternalName":"malware-detection-plugin","LegalCopyright":"","LegalTrademarks":"",
"OriginalFilename":"malware-detection-plugin.exe","PrivateBuild":"",
"ProductName":"Malware Detection Plugin","ProductVersion":"1.0.0.0","SpecialBuild":""},
"VarFileInfo":{"Translation":{"LangID":"0409","CharsetID":"04B0"}}}]=])
expect_rc(full "${full_json}"
  HAS "FILEVERSION 1,0,0,0\n" "PRODUCTVERSION 1,0,0,0\n" "FILETYPE VFT_APP\n"
      "FILEOS VOS_NT_WINDOWS32\n" "FILEFLAGSMASK 0x3fL\n" "FILEFLAGS 0x00L\n"
      "BLOCK \"040904B0\"" "VALUE \"FileDescription\", \"Malware detection plugin\""
      "VALUE \"OriginalFilename\", \"malware-detection-plugin.exe\""
      "VALUE \"ProductName\", \"Malware Detection Plugin\""
      "VALUE \"ProductVersion\", \"1.0.0.0\"" "VALUE \"Translation\", 0x0409, 0x04B0\n"
      "VALUE \"FileVersion\", \"1.0.0.0\""
      "VALUE \"CompanyName\", \"Malware Detection Plugin developers\""
  LACKS "LegalCopyright" "InternalName")

# A build without VersionInfo still gets a valid resource: zero versions, no texts.
expect_rc(empty ""
  HAS "FILEVERSION 0,0,0,0\n" "PRODUCTVERSION 0,0,0,0\n" "FILETYPE VFT_APP\n"
      "VALUE \"Translation\", 0x0409, 0x04B0\n" "VALUE \"FileVersion\", \"0.0.0.0\""
  LACKS "VALUE \"FileDescription" "VALUE \"Product" "VALUE \"Legal" "VALUE \"Original")

expect_rc(texts [=[{"FixedFileInfo":{"FileVersion":{"Major":1,"Minor":0,"Patch":64,"Build":7},
  "ProductVersion":{"Major":2,"Minor":3,"Patch":0,"Build":0},"FileType":"02","FileFlags":"01"},
  "StringFileInfo":{"ProductName":"Say \"hi\" C:\\x","LegalCopyright":"(c) Us",
  "FileDescription":"","CompanyName":"Us \"Ltd\""}}]=]
  HAS "FILEVERSION 1,0,64,7\n" "PRODUCTVERSION 2,3,0,0\n" "FILETYPE 0x02L\n" "FILEFLAGS 0x01L\n"
      [=[VALUE "ProductName", "Say ""hi"" C:\\x"]=] "VALUE \"LegalCopyright\", \"(c) Us\""
      "VALUE \"FileVersion\", \"1.0.64.7\"" [=[VALUE "CompanyName", "Us ""Ltd"""]=]
  LACKS "FileDescription")
