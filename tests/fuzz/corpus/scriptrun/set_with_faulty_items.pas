program enumsets;
{ Enumerations and sets of small ordinals. }
type
  TDay = (Mon, Tue, Wed, Thu, Fri, Sat, Sun);
  TDays = set of TDay;
  TChars = set of Char;
var
  d: TDay;
  work, weekend, all: TDays;
  digits: TChars;
  s: string;
  i, n: Integer;
begin
  d := Wed;
  WriteLn(Ord(d), ' ', Ord(Succ(d)), ' ', Ord(Pred(d)), ' ', d);
  work := [Mon..Fri];
  weekend := [Sat, Sun];
  all := work + weekend;
  n := 0;
  for d := Low(TDay) to High(TDay) do
    if d in all then
      Inc(n);
  WriteLn(n);
  WriteLn(Sat in work, ' ', Sat in weekend, ' ', (work * weekend = []));
  Include(work, Sat);
  Exclude(work, Mon);
  WriteLn(Mon in work, ' ', Sat in work, ' ', work <= all, ' ', all >= weekend);
  WriteLn((all - work = [Mon, S|n]));
  digits := ['0'..'9'];
  s := 'a1b22c333';
  n := 0;
  for i := 2 to Length(s) do
    if s[i] in digits then
      Inc(n);
  WriteLn(n);
  n := 0;
  for i := 1 to Length(s) do
    if s[i] in ['a'..'b', 'z'] then
      Inc(n);
  WriteLn(n);
  case d of
    Mon..Fri: WriteLn('weekday');
    Sat, Sun: WriteLn('weekend');
  end;
  if 5 in [1, 3, 5, 7] then
    WriteLn('odd five');
end.
