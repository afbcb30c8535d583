# Called by run.sh: gnuplot -e "work='DIR'; clear=X; maxrate=Y" plot.gp
# Left: every degraded query as a point, the bit error rate against its own song (x) and against
# the best wrong song (y), both by brute force over the whole catalogue. Points above the
# diagonal are ranked right; the decision accepts a rate up to `clear` outright and up to
# `maxrate` with evidence beyond the rate. Right: how the rates of true and best wrong songs
# spread.
set terminal pngcairo size 1500,650 font ",11"
set output work."/quality.png"
set multiplot layout 1,2
set title "Per query: true song against best wrong song (brute force)"
set xlabel "bit error rate against its own song"
set ylabel "bit error rate against the best wrong song"
set xrange [0:0.5]
set yrange [0:0.5]
set key bottom right
set size ratio -1
set arrow 1 from clear, graph 0 to clear, graph 1 nohead dashtype 2 lw 1.5 lc rgb "black"
set arrow 2 from maxrate, graph 0 to maxrate, graph 1 nohead dashtype 3 lw 1.5 lc rgb "black"
set label 1 sprintf("clear %.2f", clear) at clear + 0.005, 0.48
set label 2 sprintf("max %.2f", maxrate) at maxrate + 0.005, 0.48
plot x with lines lc rgb "gray" notitle, \
     work."/scatter-base.dat" using 1:2 with points pt 7 ps 0.4 lc rgb "#1f77b4" title "today's sets, right", \
     work."/scatter-harder.dat" using 1:2 with points pt 7 ps 0.4 lc rgb "#ff7f0e" title "harder sets, right", \
     work."/scatter-missed.dat" using 1:2 with points pt 2 ps 0.8 lc rgb "#d62728" title "not recognised or wrong"
unset arrow
unset label
set size noratio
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
set arrow from clear, graph 0 to clear, graph 1 nohead dashtype 2 lw 2 lc rgb "black"
set arrow from maxrate, graph 0 to maxrate, graph 1 nohead dashtype 3 lw 2 lc rgb "black"
plot work."/ber-true.dat" using (bin($1)):(1) smooth frequency with boxes lc rgb "#1f77b4" title "true song", \
     work."/ber-wrong.dat" using (bin($1)):(1) smooth frequency with boxes lc rgb "#d62728" title "best wrong song"
unset multiplot
