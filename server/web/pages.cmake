# Built into the server for the account pages: their templates and style sheet, and the
# launcher's own style sheets and brand images, so the pages and the launcher look alike.
file(GLOB CORVANE_SERVER_PAGE_FILES CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/server/pages
  ${CMAKE_SOURCE_DIR}/server/pages/*)
corvane_embed(OUTPUT ${CMAKE_BINARY_DIR}/generated/server_pages.cpp FUNCTION embedded_server_pages
  BASE ${CMAKE_SOURCE_DIR}/server/pages FILES ${CORVANE_SERVER_PAGE_FILES})
corvane_embed(OUTPUT ${CMAKE_BINARY_DIR}/generated/server_page_styles.cpp FUNCTION embedded_page_styles
  BASE ${CMAKE_SOURCE_DIR}/page/styles FILES tokens.css base.css components.css)
corvane_embed(OUTPUT ${CMAKE_BINARY_DIR}/generated/server_page_assets.cpp FUNCTION embedded_page_assets
  BASE ${CMAKE_SOURCE_DIR}/page/assets FILES corvane-mark.svg corvane-wordmark.png)
target_sources(corvane_server PRIVATE
  ${CMAKE_BINARY_DIR}/generated/server_pages.cpp
  ${CMAKE_BINARY_DIR}/generated/server_page_styles.cpp
  ${CMAKE_BINARY_DIR}/generated/server_page_assets.cpp)
