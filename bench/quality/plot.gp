# Bit error rate of the true match against the best wrong candidate, per query, from the
# brute-force reference. Called by run.sh: gnuplot -e "work='DIR'; threshold=X" plot.gp
set terminal pngcairo size 1000,600 font ",11"
set output work."/quality.png"
set title "Bit error rate at the best alignment (brute force over the whole catalogue)"
set xlabel "bit error rate over the aligned overlap"
set ylabel "queries"
set xrange [0:0.6]
set yrange [0.5:*]
set logscale y
set key top right
set style fill transparent solid 0.5 noborder
width = 0.01
bin(x) = width * floor(x / width) + width / 2
set boxwidth width absolute
set arrow from threshold, graph 0 to threshold, graph 1 nohead dashtype 2 lw 2 lc rgb "black"
set label sprintf("threshold %.2f", threshold) at threshold + 0.005, graph 0.95
plot work."/ber-true.dat" using (bin($1)):(1) smooth frequency with boxes lc rgb "#1f77b4" title "true song", \
     work."/ber-wrong.dat" using (bin($1)):(1) smooth frequency with boxes lc rgb "#d62728" title "best wrong song"
