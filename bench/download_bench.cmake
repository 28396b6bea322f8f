# The bare client talks to libtorrent directly; the peers and servers come
# from the test fixtures, which exist only when the tests are built.
if(TARGET zv_test_support)
  target_link_libraries(download_bench PRIVATE LibtorrentRasterbar::torrent-rasterbar zv_test_support)
else()
  set_target_properties(download_bench PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
