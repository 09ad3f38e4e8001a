// Does nothing: its time is what every run costs before and after its work.
public class BenchEmpty {
    public static void main(String[] args) {
        System.out.println(args.length);
    }
}
