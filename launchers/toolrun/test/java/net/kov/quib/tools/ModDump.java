package net.kov.quib.tools;

// Stands in for the module dump tool in the launcher tests.
public class ModDump {
    public static void main(String[] args) throws java.io.IOException {
        net.kov.quib.Compiler.record("moddump", args);
    }
}
