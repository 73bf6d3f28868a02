# cmake -DCMARK=... -DINPUT=README.md -DOUTPUT=README.html -DVERSION=... -P help_page_write.cmake
execute_process(COMMAND ${CMARK} --extension table --to html ${INPUT}
                OUTPUT_VARIABLE body RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmark-gfm could not convert ${INPUT}")
endif()
# The screenshots sit beside the page.
string(REPLACE "src=\"docs/screenshots/" "src=\"screenshots/" body "${body}")
file(WRITE ${OUTPUT} "<!DOCTYPE html>
<html lang=\"en\">
<head>
<meta charset=\"utf-8\">
<title>Mosaico ${VERSION}</title>
<style>body{max-width:56em;margin:1em auto;padding:0 1em;font-family:sans-serif;line-height:1.4}
img{max-width:100%}code,pre{background:#f4f4f4}table{border-collapse:collapse}
td,th{border:1px solid #ccc;padding:.2em .5em}</style>
</head>
<body>
${body}</body>
</html>
")
