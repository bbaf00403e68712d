program rt_runaway; { nofpc: the loop bound is the engine's }
var
  n: Integer;
begin
  n := 0;
  while True do
    n := n + 1;
end.
