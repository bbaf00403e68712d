program control;
{ if, case on ordinals and strings, for to/downto, while, repeat, Break, Continue. }
var
  i, n: Integer;
  s: string;
  c: Char;

function Classify(k: Integer): string;
begin
  case k of
    0: Result := 'zero';
    1, 2, 3: Result := 'small';
    4..9: Result := 'digit';
  else
    Result := 'big';
  end;
end;

begin
  for i := 0 to 11 do
    if i mod 4 = 0 then
      Write(Classify(i), ' ')
    else if i = 5 then
      Write('five ');
  WriteLn;
  for i := 5 downto 1 do
    Write(i);
  WriteLn;
  n := 0;
  while n < 100 do
  begin
    Inc(n, 7);
    if n mod 2 = 0 then
      Continue;
    if n > 50 then
      Break;
    Write(n, ',');
  end;
  WriteLn(' n=', n);
  n := 10;
  repeat
    Dec(n, 3);
    if n = 4 then
      Continue;
    Write(n, ' ');
  until n < 0;
  WriteLn;
  s := '';
  for c := 'a' to 'e' do
    s := s + c;
  WriteLn(s);
  for i := 1 to 0 do
    WriteLn('never');
  i := 0;
  while True do
  begin
    Inc(i);
    if i >= 3 then
      Break;
  end;
  WriteLn('i=', i);
  if (i > 2) or (10 div (i - 3) = 0) then
    WriteLn('short-circuit or');
  if (i < 2) and (10 div (i - 3) = 0) then
    WriteLn('never')
  else
    WriteLn('short-circuit and');
end.
