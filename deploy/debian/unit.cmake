# Writes the systemd unit of an installation: deploy/survey.service, the unit of a hand install,
# with the installed program and working directory, and its settings read by systemd from the
# settings file instead of a .env in the working directory. Everything else (the sandboxing, the
# restart and stop policy, the limits) stays that unit's, so both units never drift apart.
#
# Included at install time (package.cmake) with survey_unit_source, survey_unit_output,
# survey_unit_program, survey_unit_workdir, survey_unit_settings and survey_unit_state set.

file(READ "${survey_unit_source}" survey_unit)

# The hand install's opening comment gives way to this one.
string(FIND "${survey_unit}" "\n[Unit]\n" survey_unit_start)
if(survey_unit_start EQUAL -1)
  message(FATAL_ERROR "${survey_unit_source}: no [Unit] section")
endif()
math(EXPR survey_unit_start "${survey_unit_start} + 1")
string(SUBSTRING "${survey_unit}" ${survey_unit_start} -1 survey_unit)

# Replaces the one line `key=...` of the unit by `lines` (one or more lines); a unit with no
# such line, or with two, stops the installation.
function(survey_unit_set key lines)
  string(REGEX MATCHALL "\n${key}=[^\n]*" found "${survey_unit}")
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${survey_unit_source}: ${count} lines ${key}=, one expected")
  endif()
  string(REGEX REPLACE "\n${key}=[^\n]*" "\n${lines}" replaced "${survey_unit}")
  set(survey_unit "${replaced}" PARENT_SCOPE)
endfunction()

survey_unit_set(ExecStart "ExecStart=${survey_unit_program}")
string(JOIN "\n" survey_unit_workdir_lines
  "WorkingDirectory=${survey_unit_workdir}"
  "# The settings, secrets included: root's file, mode 0600, read by systemd before it starts"
  "# the service. The working directory holds no .env."
  "EnvironmentFile=${survey_unit_settings}"
  "# The Teams outbox (TEAMS_OUTBOX_DIR in the settings): /var/lib/${survey_unit_state}, made by"
  "# systemd for the service's user and writable despite ProtectSystem=strict."
  "StateDirectory=${survey_unit_state}"
  "StateDirectoryMode=0700")
survey_unit_set(WorkingDirectory "${survey_unit_workdir_lines}")
survey_unit_set(ReadOnlyPaths "ReadOnlyPaths=${survey_unit_workdir}")

set(survey_unit_head
"# The survey service under systemd, as the Debian package kandomire-survey installs it (made
# from deploy/survey.service of the service's sources). Fill the settings file
#   ${survey_unit_settings}
# then `systemctl enable --now kandomire-survey`, and restart the unit after every change of the
# settings. The templates and the public files are in ${survey_unit_workdir};
# the log is in the journal (journalctl -u kandomire-survey).

")
file(WRITE "${survey_unit_output}" "${survey_unit_head}${survey_unit}")
