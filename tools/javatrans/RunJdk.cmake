# Runs a program's class files on the JDK and keeps what it printed on
# standard output in OUT and its exit status in OUT.status.
#   cmake -DJAVA=... -DCLASSES=... -DMAIN=... -DOUT=... -P RunJdk.cmake
execute_process(COMMAND ${JAVA} -Xss4m -Xmx256m -cp ${CLASSES} ${MAIN} OUTPUT_VARIABLE output ERROR_VARIABLE errors
    RESULT_VARIABLE status)
file(WRITE ${OUT} "${output}")
file(WRITE ${OUT}.status "${status}")
