# Makes the program's database beside it when there is none:
#   cmake -DSGBDB=<sgbdb> -DDATABASE=<dir>/sgb.edb -P provision_database.cmake
# An existing sgb.edb or sgb.EDT is never touched: either one present
# means the database is there (or half there) and is left as it is.
string(REGEX REPLACE "\\.[^./]*$" ".EDT" AUXILIARY "${DATABASE}")
if(EXISTS "${DATABASE}" OR EXISTS "${AUXILIARY}")
  return()
endif()
execute_process(
  COMMAND "${SGBDB}" create "${DATABASE}" --password 5846270
          "文件名:text:256" "备注:memo" "地址:memo"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "could not create ${DATABASE}")
endif()
