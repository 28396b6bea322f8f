# The torrent tests look inside torrents with libtorrent itself.
foreach(t integrity_torrent_utils integrity_quick_check integrity_create_torrent)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE LibtorrentRasterbar::torrent-rasterbar)
  endif()
endforeach()
