package net.kov.quib;

import java.io.FileWriter;
import java.io.IOException;

// Stands in for the compiler in the launcher tests: records its class path
// and arguments in the file named by TOOL_OUT and ends with TOOL_EXIT.
public class Compiler {
    public static void record(String tool, String[] args) throws IOException {
        String out = System.getenv("TOOL_OUT");
        if (out != null) {
            try (FileWriter w = new FileWriter(out)) {
                w.write("tool=" + tool + "\n");
                w.write("classpath=" + System.getProperty("java.class.path") + "\n");
                for (String a : args)
                    w.write("arg=" + a + "\n");
            }
        }
        String code = System.getenv("TOOL_EXIT");
        System.exit(code == null ? 0 : Integer.parseInt(code));
    }

    public static void main(String[] args) throws IOException {
        record("compiler", args);
    }
}
