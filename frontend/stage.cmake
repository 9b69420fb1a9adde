# cmake -DSRC=<frontend source> -DOUT=<staged folder> -DSERVICE_ORIGIN=<origin> -P stage.cmake
#
# Rebuilds the staged folder from scratch so that it holds exactly the page's
# files and nothing left over from earlier builds.

set(NM ${SRC}/node_modules)

# Library, the version the page was written against, and the files it ships.
set(libs
  "alpinejs|3.14.1"
  "bootstrap|5.3.3"
  "bootstrap-icons|1.11.3"
  "marked|12.0.0"
  "dompurify|3.1.5")
foreach(entry ${libs})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 want)
  if(NOT EXISTS ${NM}/${name}/package.json)
    message(FATAL_ERROR "frontend/node_modules/${name} is missing: run `npm ci` in frontend/ (scripts/build.sh does)")
  endif()
  file(READ ${NM}/${name}/package.json pkg)
  string(JSON have GET "${pkg}" version)
  if(NOT have STREQUAL want)
    message(FATAL_ERROR "frontend/node_modules/${name} is ${have}, the page needs ${want}: run `npm ci` in frontend/")
  endif()
endforeach()

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/js ${OUT}/css ${OUT}/lib/fonts)

# The page itself.
set(VANTELO_SERVICE_ORIGIN ${SERVICE_ORIGIN})
configure_file(${SRC}/index.html ${OUT}/index.html @ONLY)
file(GLOB page_js ${SRC}/js/*.js)
file(GLOB page_css ${SRC}/css/*.css)
file(COPY ${page_js} DESTINATION ${OUT}/js)
file(COPY ${page_css} DESTINATION ${OUT}/css)

# Copies a library file, dropping its source-map comment (the maps are not
# shipped). A js file keeps its //# comment out; a css file its /*# */ one.
function(copy_lib from to)
  file(READ ${from} text)
  string(REGEX REPLACE "\n//# sourceMappingURL=[^\n]*\n?$" "\n" text "${text}")
  string(REGEX REPLACE "/\\*# sourceMappingURL=[^*]*\\*/[\n]?$" "" text "${text}")
  file(WRITE ${to} "${text}")
endfunction()

copy_lib(${NM}/alpinejs/dist/cdn.min.js ${OUT}/lib/alpine.min.js)
copy_lib(${NM}/bootstrap/dist/css/bootstrap.min.css ${OUT}/lib/bootstrap.min.css)
copy_lib(${NM}/bootstrap/dist/js/bootstrap.bundle.min.js ${OUT}/lib/bootstrap.bundle.min.js)
copy_lib(${NM}/marked/marked.min.js ${OUT}/lib/marked.min.js)
copy_lib(${NM}/dompurify/dist/purify.min.js ${OUT}/lib/purify.min.js)

# The icon font's style sheet sits in lib/, its fonts in lib/fonts/; the
# cache-busting query is dropped so the URLs name the files exactly.
file(READ ${NM}/bootstrap-icons/font/bootstrap-icons.min.css icons_css)
string(REGEX REPLACE "url\\(\"?(\\./)?fonts/(bootstrap-icons\\.woff2?)(\\?[^\")]*)?\"?\\)" "url(\"fonts/\\2\")" icons_css "${icons_css}")
if(NOT icons_css MATCHES "url\\(\"fonts/bootstrap-icons\\.woff2\"\\)" OR NOT icons_css MATCHES "url\\(\"fonts/bootstrap-icons\\.woff\"\\)")
  message(FATAL_ERROR "bootstrap-icons.min.css: font URLs not found")
endif()
file(WRITE ${OUT}/lib/bootstrap-icons.min.css "${icons_css}")
file(COPY ${NM}/bootstrap-icons/font/fonts/bootstrap-icons.woff2 ${NM}/bootstrap-icons/font/fonts/bootstrap-icons.woff
     DESTINATION ${OUT}/lib/fonts)
