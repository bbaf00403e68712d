program dates;
{ TDateTime: encoding, decoding, formatting in the captured short date format. }
var
  d, t: TDateTime;
  y, m, dd, h, n, s, ms: Word;
begin
  d := EncodeDate(2024, 2, 29);
  WriteLn(Trunc(d));
  WriteLn(DateToStr(d));
  WriteLn(FormatDateTime('yyyy-mm-dd', d), ' ', FormatDateTime('d/m/yy', d), ' ', FormatDateTime('yyyymmdd', d));
  DecodeDate(d, y, m, dd);
  WriteLn(y, ' ', m, ' ', dd);
  t := EncodeTime(13, 5, 7, 250);
  DecodeTime(t, h, n, s, ms);
  WriteLn(h, ':', n, ':', s, '.', ms);
  WriteLn(FormatDateTime('hh:nn:ss', d + t), ' ', FormatDateTime('yyyy-mm-dd hh:nn', d + t));
  WriteLn(DateToStr(IncMonth(d, 1)), ' ', DateToStr(IncMonth(d, 12)), ' ', DateToStr(IncMonth(EncodeDate(2024, 1, 31), 1)));
  WriteLn(DayOfWeek(d), ' ', DayOfWeek(EncodeDate(2024, 3, 3)));
  WriteLn(DateToStr(StrToDate('2023-12-24')));
  WriteLn(DateTimeToStr(d + t));
  WriteLn(Trunc(EncodeDate(2024, 3, 1) - d));
  WriteLn(FormatDateTime('yyyy-mm-dd', IncDay(d, 2)), ' ', YearOf(d), ' ', MonthOf(d), ' ', DayOf(d));
  WriteLn(TimeToStr(t));
end.
