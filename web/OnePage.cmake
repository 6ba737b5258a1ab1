# Writes the page into one file: index.html from PAGE_DIR with each style
# sheet and script it names put in its place, the script MODULE (the module
# with its WebAssembly inside) for vsm.js. Run as cmake -P with PAGE_DIR,
# MODULE and OUT.
file(READ ${PAGE_DIR}/index.html page)

function(put_in tag file closing)
  file(READ ${file} text)
  # Inside the element the text would end at its closing tag.
  string(TOLOWER "${text}" lower)
  string(FIND "${lower}" "</${closing}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${file} holds '</${closing}' and cannot be written into the page")
  endif()
  string(FIND "${page}" "${tag}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "index.html has no ${tag}")
  endif()
  string(REPLACE "${tag}" "<${closing}>\n${text}</${closing}>" page "${page}")
  set(page "${page}" PARENT_SCOPE)
endfunction()

put_in("<link rel=\"stylesheet\" href=\"layout.css\">" ${PAGE_DIR}/layout.css style)
put_in("<link rel=\"stylesheet\" href=\"page.css\">" ${PAGE_DIR}/page.css style)
put_in("<script src=\"vsm.js\"></script>" ${MODULE} script)
put_in("<script src=\"page.js\" onerror=\"document.getElementById('Failure').hidden = false\"></script>"
       ${PAGE_DIR}/page.js script)
file(WRITE ${OUT} "${page}")
