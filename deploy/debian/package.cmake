# What an installation holds, and the Debian package made from it (CPack's DEB generator):
#
#   <prefix>/bin/kandomire-survey                          the service
#   <prefix>/share/kandomire-survey/templates, public      its working directory
#   <prefix>/share/kandomire-survey/survey.env.example     the first content of its settings file
#   <prefix>/lib/systemd/system/kandomire-survey.service   deploy/survey.service, with these paths
#   <prefix>/share/doc/kandomire-survey/OPERATIONS.md      the operator's guide, which --help names
#
# The package's prefix is /usr. Its maintainer scripts (beside this file) make the system user
# `survey` and, on the first install, /etc/kandomire-survey/survey.env. The sandbox org is a tool
# of the tests and the demo: it is never installed.
#
#   cmake --workflow --preset package   (the release preset, the survey target, then cpack)
#   gives build/release/packages/kandomire-survey_<version>_<architecture>.deb

include(GNUInstallDirs)

set(SURVEY_PACKAGE_NAME kandomire-survey)
set(survey_datadir ${CMAKE_INSTALL_DATADIR}/${SURVEY_PACKAGE_NAME})
set(survey_unitdir lib/systemd/system)
set(survey_settings /etc/${SURVEY_PACKAGE_NAME}/survey.env)

install(PROGRAMS $<TARGET_FILE:survey> DESTINATION ${CMAKE_INSTALL_BINDIR}
        RENAME ${SURVEY_PACKAGE_NAME})
# Installed by name rather than as a target, so install(TARGETS)'s --strip does not apply: strip
# it here the same way.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\"
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${SURVEY_PACKAGE_NAME}\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()")

install(DIRECTORY ${CMAKE_SOURCE_DIR}/templates ${CMAKE_SOURCE_DIR}/public
        DESTINATION ${survey_datadir}
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                              WORLD_READ WORLD_EXECUTE)

install(FILES ${CMAKE_SOURCE_DIR}/docs/OPERATIONS.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${SURVEY_PACKAGE_NAME}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The settings file's first content: env.example, its opening paragraph (about a .env file in the
# working directory) replaced by one about the settings file that systemd reads.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/env.example ${CMAKE_CURRENT_LIST_DIR}/survey.env.head)
file(READ ${CMAKE_SOURCE_DIR}/env.example survey_env_example)
string(FIND "${survey_env_example}" "\n\n" survey_env_body)
if(survey_env_body EQUAL -1)
  message(FATAL_ERROR "env.example has no blank line after its opening paragraph")
endif()
string(SUBSTRING "${survey_env_example}" ${survey_env_body} -1 survey_env_body)
# The package's unit gives the service a state directory (StateDirectory=, unit.cmake): the
# Teams outbox lives there.
string(REPLACE "\n#TEAMS_OUTBOX_DIR=/var/lib/survey/outbox\n"
       "\nTEAMS_OUTBOX_DIR=/var/lib/${SURVEY_PACKAGE_NAME}/outbox\n" survey_env_outbox
       "${survey_env_body}")
if(survey_env_outbox STREQUAL survey_env_body)
  message(FATAL_ERROR "env.example has no line #TEAMS_OUTBOX_DIR=/var/lib/survey/outbox")
endif()
set(survey_env_body "${survey_env_outbox}")
file(READ ${CMAKE_CURRENT_LIST_DIR}/survey.env.head survey_env_head)
string(STRIP "${survey_env_head}" survey_env_head)
set(survey_env_sample ${CMAKE_BINARY_DIR}/packaging/survey.env.example)
file(WRITE ${survey_env_sample}.new "${survey_env_head}${survey_env_body}")
configure_file(${survey_env_sample}.new ${survey_env_sample} COPYONLY)  # rewritten when it changes
install(FILES ${survey_env_sample} DESTINATION ${survey_datadir}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The unit is written at install time, when the prefix is known (cmake --install --prefix, or
# /usr in the package).
install(CODE "
  set(survey_unit_source \"${CMAKE_SOURCE_DIR}/deploy/survey.service\")
  set(survey_unit_output \"${CMAKE_BINARY_DIR}/packaging/${SURVEY_PACKAGE_NAME}.service\")
  set(survey_unit_program
      \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${SURVEY_PACKAGE_NAME}\")
  set(survey_unit_workdir \"\${CMAKE_INSTALL_PREFIX}/${survey_datadir}\")
  set(survey_unit_settings \"${survey_settings}\")
  set(survey_unit_state \"${SURVEY_PACKAGE_NAME}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/unit.cmake\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${survey_unitdir}\" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES \"\${survey_unit_output}\")")

# The package.
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE survey_deb_arch
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT survey_deb_arch)
  set(survey_deb_arch amd64)
endif()
set(SURVEY_DEB_FILE_NAME ${SURVEY_PACKAGE_NAME}_${PROJECT_VERSION}_${survey_deb_arch}.deb)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${SURVEY_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Kandomire)
set(CPACK_PACKAGE_CONTACT "Kandomire <survey@kandomire.example>" CACHE STRING
    "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Kandomire customer-satisfaction survey service")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "The web service behind the survey links of Kandomire's e-mails: it records a"
  "customer's answers in the survey's Salesforce record and announces each completed"
  "survey in a Microsoft Teams channel. Plain HTTP on port 3000, meant to run behind"
  "a TLS proxy. The systemd unit kandomire-survey.service starts it with the settings"
  "of ${survey_settings}.")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
# The install prefix at packaging time is the package's own, so that the unit names /usr paths.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME ${SURVEY_DEB_FILE_NAME})
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${survey_deb_arch})
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The runtime libraries, read from the executable by dpkg-shlibdeps; adduser for the scripts.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/postinst
                                       ${CMAKE_CURRENT_LIST_DIR}/prerm
                                       ${CMAKE_CURRENT_LIST_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
