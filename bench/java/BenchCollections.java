// A Hashtable and a Vector filled, searched and emptied, n rounds.
import java.util.Hashtable;
import java.util.Vector;

public class BenchCollections {
    public static void main(String[] args) {
        int n = Integer.parseInt(args[0]);
        long total = 0;
        for (int round = 0; round < n; round++) {
            Hashtable<Integer, Integer> h = new Hashtable<Integer, Integer>();
            Vector<Integer> v = new Vector<Integer>();
            for (int i = 0; i < 50; i++) {
                h.put(new Integer(i * 7), new Integer(i));
                v.addElement(new Integer(i));
            }
            for (int i = 0; i < 50; i++) total += h.get(new Integer(i * 7)).intValue() + v.elementAt(i).intValue();
        }
        System.out.println(total);
    }
}
