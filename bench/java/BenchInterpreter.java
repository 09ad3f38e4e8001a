// A small stack-machine interpreter with two variables, running a counting
// program of its own, n rounds.
public class BenchInterpreter {
    static final int PUSH = 0, ADD = 1, SUB = 2, MUL = 3, DUP = 4, LOAD = 5, STORE = 6, JNZ = 7, HALT = 8;

    static int run(int[] code, int[] stack, int[] vars) {
        int pc = 0, sp = 0;
        while (true) {
            switch (code[pc++]) {
            case PUSH: stack[sp++] = code[pc++]; break;
            case ADD: sp--; stack[sp - 1] += stack[sp]; break;
            case SUB: sp--; stack[sp - 1] -= stack[sp]; break;
            case MUL: sp--; stack[sp - 1] *= stack[sp]; break;
            case DUP: stack[sp] = stack[sp - 1]; sp++; break;
            case LOAD: stack[sp++] = vars[code[pc++]]; break;
            case STORE: vars[code[pc++]] = stack[--sp]; break;
            case JNZ: {
                int target = code[pc++];
                if (stack[--sp] != 0) pc = target;
                break;
            }
            default: return stack[sp - 1];
            }
        }
    }

    public static void main(String[] args) {
        int n = Integer.parseInt(args[0]);
        // acc = 0; k = 200; do { acc += k * 3; k -= 1; } while (k != 0); result acc
        int[] code = {PUSH, 0, STORE, 0, PUSH, 200, STORE, 1,
                      /* 8 */ LOAD, 0, LOAD, 1, PUSH, 3, MUL, ADD, STORE, 0,
                      LOAD, 1, PUSH, 1, SUB, DUP, STORE, 1, JNZ, 8, LOAD, 0, HALT};
        int[] stack = new int[16], vars = new int[2];
        long sum = 0;
        for (int i = 0; i < n; i++) sum += run(code, stack, vars) + i;
        System.out.println(sum);
    }
}
