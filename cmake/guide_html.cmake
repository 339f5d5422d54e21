# The operator's guide as one HTML page, for systems that show no Markdown
# (a Windows PC, a browser): cmake -DCMARK=cmark-gfm -DIN=guide.md -DOUT=guide.html
# [-DSYSTEM=windows|linux] -P guide_html.cmake. Its pictures stay where the
# Markdown names them (images/guide/), beside the page. A passage marked
# <!-- nur-linux -->...<!-- /nur-linux --> (or nur-windows) is left out of the
# other system's page: each says only what exists there.
file(READ ${IN} text)
foreach(other linux windows)
  if(DEFINED SYSTEM AND NOT other STREQUAL SYSTEM)
    string(REGEX REPLACE "<!-- nur-${other} -->[^<]*<!-- /nur-${other} -->" "" text "${text}")
  endif()
endforeach()
get_filename_component(out_dir ${OUT} DIRECTORY)
set(source ${out_dir}/.guide-${SYSTEM}.md)
file(WRITE ${source} "${text}")
execute_process(COMMAND ${CMARK} --extension table --extension autolink --to html ${source}
                OUTPUT_VARIABLE body RESULT_VARIABLE failed)
file(REMOVE ${source})
if(failed)
  message(FATAL_ERROR "cmark-gfm could not turn ${IN} into HTML")
endif()
string(REGEX MATCH "<h1>[^<]*</h1>" heading "${body}")
string(REGEX REPLACE "</?h1>" "" title "${heading}")
file(WRITE ${OUT} "<!DOCTYPE html>
<html lang=\"de\">
<head>
<meta charset=\"utf-8\">
<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">
<title>${title}</title>
<style>
body { font-family: sans-serif; max-width: 50em; margin: 1em auto; padding: 0 1em; line-height: 1.4; }
table { border-collapse: collapse; margin: 1em 0; }
th, td { border: 1px solid #999; padding: 0.3em 0.5em; vertical-align: top; text-align: left; }
img { max-width: 100%; border: 1px solid #ccc; }
code { background: #f0f0f0; padding: 0 0.2em; }
</style>
</head>
<body>
${body}</body>
</html>
")
