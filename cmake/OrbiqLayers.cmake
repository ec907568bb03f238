# The layer order of the libraries, and the checks that hold it at configure time.
#
# The libraries stand in two towers that meet in plugin/:
#   the SQL tower        core -> data -> sqldb -> odbc, sqlutil -> sqlengine
#   the framework tower  proto (the generated wire code) -> observability -> backend -> ... ->
#                        backend/serve
# A library links only libraries that come before it in ORBIQ_FOLDERS, and of the other tower
# only what ORBIQ_BRIDGES lets it use; plugin/, where the towers meet, may link every library
# before it. A test target names the one library it tests and links nothing that library could
# not link itself. orbiq_library and the test functions (OrbiqTargets.cmake) call the checks; a
# broken rule fails the configure with a message naming both libraries.
#
#   orbiq_check_library_links(<target> <dependencies>...)
#   orbiq_check_test_links(<test target> <tested target> <dependencies>...)
#     Dependencies that are no library of ours (fmt::fmt, helper targets of the tests) are left
#     alone, except that a test's helper targets are looked through for the libraries they bring.

# Folders below src/, in configure order: each tower's own order kept, the framework after the
# part of the SQL tower it stands on, the engine after the framework parts it uses.
set(ORBIQ_FOLDERS
  core
  data
  sqldb
  odbc
  sqlutil
  observability/log
  observability/buildinfo
  observability/metrics
  observability/tracing
  backend
  backend/httpadapter
  backend/convert
  backend/grpcplugin
  backend/instancemgmt
  backend/adapters
  backend/standalone
  backend/serve
  sqlengine
  plugin
)
set(ORBIQ_SQL_TOWER core data sqldb odbc sqlutil sqlengine)
# proto/ is configured before every folder of src/; its libraries are listed in orbiq_proto_library.
set(ORBIQ_FRAMEWORK_TOWER
  proto observability/log observability/buildinfo observability/metrics observability/tracing
  backend backend/httpadapter backend/convert backend/grpcplugin backend/instancemgmt
  backend/adapters backend/standalone backend/serve)
set(ORBIQ_MEETING_POINT plugin)

# What a tower, or one folder of it, may use of the other: the framework's request model carries
# the data tower's frames, and the engine answers the framework's calls (its request model and
# HTTP model) and logs through the framework's logger.
set(ORBIQ_BRIDGES
  "framework:core,data"
  "sqlengine:observability/log,backend,backend/httpadapter")

# The folder of one of our libraries ("proto" for generated code), or "" for any other target.
function(orbiq_folder_of target out)
  set(folder "")
  if(TARGET ${target})
    get_target_property(aliased ${target} ALIASED_TARGET)
    if(aliased)
      set(target ${aliased})
    endif()
    get_target_property(declared ${target} ORBIQ_FOLDER)
    if(declared)
      set(folder ${declared})
    endif()
  endif()
  if(folder STREQUAL "")
    # A library not defined yet (a later folder's) is known by its name.
    string(REGEX REPLACE "_internals$" "" library ${target})
    foreach(candidate IN LISTS ORBIQ_FOLDERS)
      string(REPLACE "/" "_" name orbiq_${candidate})
      if(library STREQUAL name)
        set(folder ${candidate})
      endif()
    endforeach()
  endif()
  set(${out} "${folder}" PARENT_SCOPE)
endfunction()

function(orbiq_tower_of folder out)
  if(folder IN_LIST ORBIQ_SQL_TOWER)
    set(${out} "SQL" PARENT_SCOPE)
  elseif(folder IN_LIST ORBIQ_FRAMEWORK_TOWER)
    set(${out} "framework" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# Sets <out> to "" when the library of <folder> may link the one of <other>, else to why not.
function(orbiq_link_refusal folder other out)
  set(refusal "")
  if(other STREQUAL "proto")
    set(position -1)
  else()
    list(FIND ORBIQ_FOLDERS ${other} position)
  endif()
  list(FIND ORBIQ_FOLDERS ${folder} own)
  orbiq_tower_of(${folder} tower)
  orbiq_tower_of(${other} otherTower)
  if(NOT position LESS own)
    set(refusal "which comes later in the folder order (ORBIQ_FOLDERS, cmake/OrbiqLayers.cmake)")
  elseif(tower AND otherTower AND NOT tower STREQUAL otherTower)
    set(allowed "")
    string(TOLOWER ${tower} towerKey)
    foreach(bridge IN LISTS ORBIQ_BRIDGES)
      string(REPLACE ":" ";" parts ${bridge})
      list(GET parts 0 user)
      list(GET parts 1 used)
      if(user STREQUAL folder OR user STREQUAL towerKey)
        string(REPLACE "," ";" used ${used})
        list(APPEND allowed ${used})
      endif()
    endforeach()
    if(NOT other IN_LIST allowed)
      list(JOIN allowed ", " allowedText)
      if(allowedText STREQUAL "")
        set(allowedText "nothing")
      endif()
      set(refusal "a library of the ${otherTower} tower, of which ${folder} may use only: ")
      string(APPEND refusal "${allowedText} (ORBIQ_BRIDGES, cmake/OrbiqLayers.cmake)")
    endif()
  endif()
  set(${out} "${refusal}" PARENT_SCOPE)
endfunction()

function(orbiq_check_library_links target)
  orbiq_folder_of(${target} folder)
  if(folder STREQUAL "")
    message(FATAL_ERROR "${target}: not a library of the folders in ORBIQ_FOLDERS")
  endif()
  foreach(dependency IN LISTS ARGN)
    if(NOT dependency MATCHES "^orbiq_")
      continue()
    endif()
    orbiq_folder_of(${dependency} other)
    if(other STREQUAL "")
      if(NOT TARGET ${dependency})
        message(FATAL_ERROR "${target} links ${dependency}, which is no library of ours")
      endif()
      continue()
    endif()
    if(other STREQUAL folder)
      continue()
    endif()
    orbiq_link_refusal(${folder} ${other} refusal)
    if(refusal)
      message(FATAL_ERROR "${target} links ${dependency}, ${refusal}")
    endif()
  endforeach()
endfunction()

# The libraries of ours that <dependencies> bring: each of them, and those of the helper
# targets among them (test support, generated test protos), looked through.
function(orbiq_linked_libraries out)
  set(found "")
  set(pending ${ARGN})
  set(seen "")
  while(pending)
    list(POP_FRONT pending dependency)
    if(dependency IN_LIST seen OR dependency MATCHES "::|^\\$<")
      continue()
    endif()
    list(APPEND seen ${dependency})
    orbiq_folder_of(${dependency} folder)
    if(NOT folder STREQUAL "")
      list(APPEND found ${dependency})
    elseif(TARGET ${dependency})
      get_target_property(linked ${dependency} INTERFACE_LINK_LIBRARIES)
      if(linked)
        list(APPEND pending ${linked})
      endif()
    endif()
  endwhile()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

function(orbiq_check_test_links test tested)
  orbiq_folder_of(${tested} folder)
  if(folder STREQUAL "")
    # Tests of the tools, which stand on top of everything.
    return()
  endif()
  orbiq_linked_libraries(libraries ${ARGN})
  foreach(library IN LISTS libraries)
    orbiq_folder_of(${library} other)
    if(other STREQUAL folder)
      continue()
    endif()
    orbiq_link_refusal(${folder} ${other} refusal)
    if(refusal)
      message(FATAL_ERROR "${test} tests ${tested} but links ${library}, ${refusal}")
    endif()
  endforeach()
endfunction()
