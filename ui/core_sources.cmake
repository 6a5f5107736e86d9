# Files of ui/ that hold no Qt code and belong to korvalo_core, so that the
# command line and the tests use them without the windows.
set(korvalo_ui_core_sources
  "${PROJECT_SOURCE_DIR}/ui/keyword_list.cpp"
  "${PROJECT_SOURCE_DIR}/ui/csv_export.cpp"
)
