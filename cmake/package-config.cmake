# Read by cpack for each package it makes (CPACK_PROJECT_CONFIG_FILE). The
# .deb generator stamps its archive members with SOURCE_DATE_EPOCH when set.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_PAGEWASH_SOURCE_DATE_EPOCH}")
endif()
