# The program file's version resource, written at configure time from the same VersionInfo
# JSON that the shell prints (MDP_VERSION_INFO_JSON, read by cmake/version.cmake), and
# compiled into the target by windres.
include_guard(GLOBAL)

# The maker's name that Explorer shows when the VersionInfo JSON names none.
set(MDP_COMPANY_NAME "Malware Detection Plugin developers")

# Sets out_var to the value at the JSON path, or to the default when it is missing.
function(_mdp_json_get out_var json default)
  string(JSON value ERROR_VARIABLE err GET "${json}" ${ARGN})
  if(err)
    set(value "${default}")
  endif()
  set(${out_var} "${value}" PARENT_SCOPE)
endfunction()

# A text as an RC string literal body: backslashes and double quotes escaped.
function(_mdp_rc_quote out_var text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\"\"" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# A hexadecimal text from the JSON ("3f", "040004") as an RC number; empty gives 0.
function(_mdp_rc_hex out_var text)
  string(STRIP "${text}" text)
  if(text STREQUAL "")
    set(text 0)
  endif()
  if(NOT text MATCHES "^[0-9A-Fa-f]+$")
    message(FATAL_ERROR "version resource: \"${text}\" is not a hexadecimal number")
  endif()
  set(${out_var} "0x${text}L" PARENT_SCOPE)
endfunction()

# Four numbers of a SymanticVersion object, joined by commas.
function(_mdp_rc_version out_var json which)
  set(parts "")
  foreach(field Major Minor Patch Build)
    _mdp_json_get(n "${json}" 0 FixedFileInfo ${which} ${field})
    if(NOT n MATCHES "^[0-9]+$")
      message(FATAL_ERROR "version resource: ${which}.${field} \"${n}\" is not a number")
    endif()
    list(APPEND parts ${n})
  endforeach()
  list(JOIN parts "," joined)
  set(${out_var} "${joined}" PARENT_SCOPE)
endfunction()

# Writes the .rc for the VersionInfo JSON text into rc_file.
function(mdp_write_version_rc rc_file json)
  if(json STREQUAL "")
    set(json "{}")
  endif()
  _mdp_rc_version(file_version "${json}" FileVersion)
  _mdp_rc_version(product_version "${json}" ProductVersion)
  _mdp_json_get(mask "${json}" 3f FixedFileInfo FileFlagsMask)
  _mdp_json_get(flags "${json}" "" FixedFileInfo FileFlags)
  if(flags STREQUAL "")
    # Some VersionInfo files carry the key with a trailing blank.
    _mdp_json_get(flags "${json}" 0 FixedFileInfo "FileFlags ")
  endif()
  _mdp_json_get(os "${json}" 040004 FixedFileInfo FileOS)
  _mdp_json_get(type "${json}" 01 FixedFileInfo FileType)
  _mdp_json_get(subtype "${json}" 00 FixedFileInfo FileSubType)
  foreach(v mask flags os type subtype)
    _mdp_rc_hex(${v} "${${v}}")
  endforeach()
  if(type STREQUAL "0x01L" OR type STREQUAL "0x1L")
    set(type VFT_APP)
  endif()
  if(os STREQUAL "0x040004L" OR os STREQUAL "0x40004L")
    set(os VOS_NT_WINDOWS32)
  endif()

  _mdp_json_get(lang "${json}" 0409 VarFileInfo Translation LangID)
  _mdp_json_get(charset "${json}" 04B0 VarFileInfo Translation CharsetID)
  # Two 16-bit words: an L suffix would make each a 32-bit value.
  _mdp_rc_hex(lang_num "${lang}")
  _mdp_rc_hex(charset_num "${charset}")
  string(REGEX REPLACE "L$" "" lang_num "${lang_num}")
  string(REGEX REPLACE "L$" "" charset_num "${charset_num}")
  string(TOUPPER "${lang}${charset}" block)

  # Explorer's texts: the file version as the fixed one reads, and the company that makes the
  # program (the JSON's when it names one, else the build's).
  string(REPLACE "," "." file_version_text "${file_version}")
  _mdp_json_get(company "${json}" "" StringFileInfo CompanyName)
  if(company STREQUAL "")
    set(company "${MDP_COMPANY_NAME}")
  endif()
  set(strings "")
  foreach(pair "CompanyName=${company}" "FileVersion=${file_version_text}")
    string(REGEX MATCH "^([^=]*)=(.*)$" _ "${pair}")
    _mdp_rc_quote(text "${CMAKE_MATCH_2}")
    if(NOT text STREQUAL "")
      string(APPEND strings "      VALUE \"${CMAKE_MATCH_1}\", \"${text}\"\n")
    endif()
  endforeach()
  # The texts the program itself reads; the empty ones are left out.
  foreach(key FileDescription LegalCopyright OriginalFilename ProductVersion ProductName)
    _mdp_json_get(text "${json}" "" StringFileInfo ${key})
    if(NOT text STREQUAL "")
      _mdp_rc_quote(text "${text}")
      string(APPEND strings "      VALUE \"${key}\", \"${text}\"\n")
    endif()
  endforeach()

  set(content "// Generated from the VersionInfo JSON at configure time; edit that file instead.
#include <winver.h>

VS_VERSION_INFO VERSIONINFO
FILEVERSION ${file_version}
PRODUCTVERSION ${product_version}
FILEFLAGSMASK ${mask}
FILEFLAGS ${flags}
FILEOS ${os}
FILETYPE ${type}
FILESUBTYPE ${subtype}
BEGIN
  BLOCK \"StringFileInfo\"
  BEGIN
    BLOCK \"${block}\"
    BEGIN
${strings}    END
  END
  BLOCK \"VarFileInfo\"
  BEGIN
    VALUE \"Translation\", ${lang_num}, ${charset_num}
  END
END
")
  # Rewritten only when it changes, so a reconfigure does not relink the program.
  file(WRITE "${rc_file}.tmp" "${content}")
  file(COPY_FILE "${rc_file}.tmp" "${rc_file}" ONLY_IF_DIFFERENT)
  file(REMOVE "${rc_file}.tmp")
endfunction()

# Compiles the version resource into target (a Windows executable).
function(mdp_add_version_resource target)
  set(rc_file ${CMAKE_BINARY_DIR}/version/${target}.rc)
  mdp_write_version_rc(${rc_file} "${MDP_VERSION_INFO_JSON}")
  target_sources(${target} PRIVATE ${rc_file})
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${MDP_VERSION_INFO_FILE})
endfunction()
