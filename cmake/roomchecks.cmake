# The room walls that the include folders alone do not make plain, checked
# in every build (kvl_room_check): each target finds the headers it uses and
# none of a room it must not use.

# platform/win lies below the rest of the platform.
kvl_room_check(kvl_platform_win
  SEES platform/win/exception.h
  NOT platform/ui/dbcontrols.h platform/dataset/field.h platform/script/scriptengine.h)

# The simulated ERP: its own headers, the ERP catalogue, the header-only
# file-version declaration and atomic writer; nothing else of platform/.
kvl_room_check(adk_core
  SEES platform/adk/adkschema.h platform/adkcatalog/adkapi.h platform/win/fileversiondecl.h
       platform/win/atomicwrite.h
  NOT platform/win/exception.h platform/win/safefile.h platform/ui/dbcontrols.h platform/dataset/field.h)

# A module sees its own folder and the common code, not another module.
kvl_room_check(plugin_get_dir
  SEES plugins/plugin_get_dir/visualplugin.h plugins/common/dmftp.h automation/contract/plugin_znx_intf.h
  NOT plugins/plugin_put_dir/visualplugin.h plugins/plugin_get_netftp/visualplugin.h
      automation/dmplugins.h import/dmimport.h)

# sftprelay compiles in the list of files left on the server and sees that
# header alone of the plug-ins' common code.
kvl_room_check(sftprelay
  SEES plugins/tools/sftprelaysettings.h plugins/common/fetchintents.h
  NOT plugins/common/dmftp.h plugins/plugin_put_dir/visualplugin.h)

# The contract builds over what kvl_contract links, and nothing else.
add_library(kvl_contract_check OBJECT)
target_link_libraries(kvl_contract_check PRIVATE kvl_contract)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/roomchecks/kvl_contract_users.cpp CONTENT
  "// Generated: the plug-in contract compiles with what kvl_contract links.\n#include \"automation/contract/plugin_znx_intf.h\"\n#include \"automation/contract/eroexception.h\"\n")
target_sources(kvl_contract_check PRIVATE ${CMAKE_BINARY_DIR}/roomchecks/kvl_contract_users.cpp)
kvl_room_check(kvl_contract_check
  SEES automation/contract/plugin_znx_intf.h platform/modules/hyinterfaces.h
  NOT automation/dmplugins.h foundation/log4u.h)
